#include "support/standin.h"
