#include "../TemporaryHomeMain.h"

// The hosted plug-ins write their preset folder into the documents folder too.
int main (int argc, char** argv) { return runTestsInTemporaryHome (argc, argv, "zandek-host-tests"); }
