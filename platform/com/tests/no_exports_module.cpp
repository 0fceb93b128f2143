// A loadable module that serves no objects: creation through it must fail cleanly.
extern "C" int opos_test_nothing_here() { return 0; }
