#pragma once

#include "platform/cloudfiles/cfapi.h"

namespace TWC::CfApiWrapper {

// The callbacks a connected sync root is served with; the context is the
// root's VfsCfApi. Ends with CF_CALLBACK_TYPE_NONE.
const Platform::CloudFiles::CF_CALLBACK_REGISTRATION *callbackTable();

} // namespace TWC::CfApiWrapper
