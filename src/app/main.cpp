/*
 * Passes the command line to rackfs::Main and returns its result as the exit status.
 */
#include "app/entry.h"

int main(int argc, char** argv) {
  return rackfs::Main(argc, argv);
}
