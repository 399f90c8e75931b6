/*
 * Hands the command line, without the program's own name, to the launcher.
 */
#include <string>
#include <vector>

#include "qx9/launcher.h"

int main(int argc, char* argv[]) { return qx9::launch(std::vector<std::string>(argv + 1, argv + argc)); }
