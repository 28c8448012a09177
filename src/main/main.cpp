// Entry point of the Talvoro back end: logging, then the application on the framework layer, which
// runs until it exits (SIGINT, SIGTERM and SIGHUP end it with status 0).

#include "main/entry_point.hpp"

int main(int argc, char** argv) { talvoro::main::run_main(argc, argv); }
