/*
 * Hands texts to a replaceable lookup held in one atomic pointer.
 */
#include "platform/Translate.h"

#include <atomic>

namespace sl {

namespace {

std::atomic<TTranslator> gTranslator{nullptr};

} // namespace

std::string _(std::string_view text) {
    // Loaded once, so a concurrent reset cannot come between test and call.
    if (const TTranslator translate = gTranslator.load(std::memory_order_acquire))
        return translate(text);
    return std::string(text);
}

void SetTranslator(TTranslator translator) {
    gTranslator.store(translator, std::memory_order_release);
}

} // namespace sl
