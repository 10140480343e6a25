#pragma once

namespace sl {

// ISA-L's routines (CRC-32, inflate) run on 256- and 512-bit registers and may return with
// their upper halves still in use. Older SSE code that follows, zlib's window slide among
// it, then runs several times slower on some processors: packing on every core lost about
// a tenth of its processor time that way. Call this after each ISA-L call; it costs one
// instruction where the processor has AVX and nothing elsewhere.
void ClearWideRegisters() noexcept;

} // namespace sl
