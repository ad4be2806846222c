#pragma once

namespace morvel {

// The whole program: installs logging, starts the core and runs until asked to stop.
int run(int argc, char** argv);

}  // namespace morvel
