/*
 * Defines TScanState where tthread2 is complete, as destroying its unique_ptr requires.
 */
#include "scan_state.h"

#include "uthread2.h"

namespace pelorin {

TScanState::TScanState() = default;
TScanState::~TScanState() = default;

TScanState ScanState;

}  // namespace pelorin
