#include "pc/media_session.h"
