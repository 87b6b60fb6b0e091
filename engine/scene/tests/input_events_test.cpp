#include "engine/scene/tests/scene_fixture.h"
