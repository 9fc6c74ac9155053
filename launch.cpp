#include "p4.h"
