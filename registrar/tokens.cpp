// Filled in by its owner.
#include "registrar/script_parser.h"
