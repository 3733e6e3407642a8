// The system's own text for a Windows error code or HRESULT, as UTF-8.
#pragma once

#include <cstdint>
#include <string>

namespace rvz {

// "Access is denied (error 5)" or, when the system has no text for it,
// "error 0x88890004".
std::string WindowsErrorText(uint32_t code);

}  // namespace rvz
