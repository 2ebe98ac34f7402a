#include "app/AppHelper.h"
CAppHelper* CAppHelper::Instance() { static CAppHelper* p = new CAppHelper; return p; }
