/*
 * Clears the upper register halves where AVX is present; the processor is asked once, and other
 * architectures get an empty function.
 */
#include "transfer/WideRegisters.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

namespace sl {
namespace {

// The target attribute admits this instruction without building the rest of the file for AVX.
__attribute__((target("avx"))) void ZeroUpper() noexcept {
    _mm256_zeroupper();
}

bool HasAvx() noexcept {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx");
}

} // namespace

void ClearWideRegisters() noexcept {
    static const bool avx = HasAvx();
    if (avx)
        ZeroUpper();
}

} // namespace sl

#else

namespace sl {
void ClearWideRegisters() noexcept {}
} // namespace sl

#endif
