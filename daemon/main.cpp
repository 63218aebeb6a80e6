#include "daemon/daemon.hpp"

int main(int argc, char** argv) { return vantorel::daemon::daemon_main(argc, argv); }
