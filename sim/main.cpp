#include "sim/simulator.h"

int main(int argc, char** argv) { return sim::run_main(argc, argv); }
