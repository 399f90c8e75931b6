// The executable of one deliverable: runs it on a fresh controller.
#include <string>
#include <vector>

#include "qx9/launcher.h"

int main(int argc, char* argv[]) {
  return qx9::launch_single(QX9_PROGRAM_NAME, std::vector<std::string>(argv + 1, argv + argc));
}
