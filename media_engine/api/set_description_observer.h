// The observers of the asynchronous offer/answer calls live with the session descriptions.
#ifndef API_SET_DESCRIPTION_OBSERVER_H_
#define API_SET_DESCRIPTION_OBSERVER_H_

#include "api/jsep.h"
#include "api/rtc_error.h"

#endif  // API_SET_DESCRIPTION_OBSERVER_H_
