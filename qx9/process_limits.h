// What the whole process needs to serve many clients, set once by the launcher
// before anything starts: a library embedding the servers leaves these alone.
#pragma once

namespace qx9 {

// Raises the soft open-file limit to the hard one (a connection is a file), and
// ignores SIGPIPE, so a write to a client gone fails instead of ending the process.
void prepare_process_for_serving();

}  // namespace qx9
