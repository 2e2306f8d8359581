#include "syncresult.h"
