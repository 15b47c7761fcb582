#pragma once
// Components: the base class and the registration of component types.
#include "engine/core/object.h"
#include "engine/core/registry.h"
