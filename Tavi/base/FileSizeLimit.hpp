#pragma once

namespace tavi {

// A write past the file-size limit (`ulimit -f`) raises SIGXFSZ, whose default
// action ends the process with nothing saved and nothing said. After this call
// the signal is ignored: such a write fails with EFBIG, a file save reports it
// like a full disk and a log line that cannot be written is dropped. A handler
// someone installed is left alone. Call first thing in main(); calling it
// again is harmless.
void reportFileSizeLimitAsError();

}  // namespace tavi
