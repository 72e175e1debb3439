#include "terminal.h"

void release_terminal() {}
