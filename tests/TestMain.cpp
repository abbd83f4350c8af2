/*
 * Entry point of this test program, run inside a temporary home folder.
 */
#include "TemporaryHomeMain.h"

int main (int argc, char** argv) { return runTestsInTemporaryHome (argc, argv, "zandek-tests"); }
