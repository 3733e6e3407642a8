// The platform's library loader in the shape the binding asks for.
#pragma once

#include "binding/vorbis_api.h"

const LibraryLoader& PlatformLibraryLoader();
