/*
 * Measures sample texts in the list's own font and derives three column widths from the viewport's
 * current width, so it has to run again when that width changes.
 */
#include "programs/fetchback/FileColumns.h"

#include "ui/WinUtils.h"

#include <QFontMetrics>
#include <QTreeView>

#include <algorithm>

namespace fetchback {

void FitNameDateSizeColumns(QTreeView* list) {
    const QFontMetrics metrics(list->font());
    const int date =
        std::max(sl::FormPixels(120, list), metrics.horizontalAdvance("00.00.0000 00:00:00") + 16);
    const int size =
        std::max(sl::FormPixels(70, list), metrics.horizontalAdvance("000.00 MiB") + 16);
    const int room = list->viewport()->width();
    // With room 500, date 136 and size 86 the name gets 278; with room 300 only 78 would be left,
    // so it gets 136.
    list->setColumnWidth(0, std::max(room - date - size, date));
    list->setColumnWidth(1, date);
    list->setColumnWidth(2, size);
}

} // namespace fetchback
