/*
 * Adjusts two settings of the whole process; a file limit that cannot be read or raised stays as
 * it stands.
 */
#include "qx9/process_limits.h"

#include <signal.h>
#include <sys/resource.h>

namespace qx9 {

void prepare_process_for_serving() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
  ::signal(SIGPIPE, SIG_IGN);
}

}  // namespace qx9
