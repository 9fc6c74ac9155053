#include "p4.h"
int main() { return 0; }
