#pragma once
class CAppHelper {
public:
    static CAppHelper* Instance();
};
