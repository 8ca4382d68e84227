#pragma once

namespace pelorin {

// For a thread of the program's own, right before it returns: counted as
// on its way out, for ExitNow to wait for; once the program is ending it
// never returns (detached_thread.cpp says why).
void Depart() noexcept;

}  // namespace pelorin
