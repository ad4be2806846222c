/*
 * Passes the arguments to `morvel::run` and exits with its status.
 */
#include "lib.hpp"

int main(int argc, char** argv) { return morvel::run(argc, argv); }
