// WebView2.h asks for "EventToken.h"; MinGW-w64 ships it as eventtoken.h,
// which a case-sensitive file system does not find under the other name.
#pragma once
#include <eventtoken.h>
