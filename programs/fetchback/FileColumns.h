#pragma once
// The column widths of Fetchback's file lists of three columns: name, date, size.

class QTreeView;

namespace fetchback {

// Date and size get their designed widths, or what their texts need where the font is
// wider; the name takes the rest of the list's width.
void FitNameDateSizeColumns(QTreeView* list);

} // namespace fetchback
