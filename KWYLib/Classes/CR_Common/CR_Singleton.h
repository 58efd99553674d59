// One process-wide object of T, made on first use and never destroyed.
// GetInstance takes no lock: the SDK calls it from its login entry only.
#pragma once

namespace omtx2_sdk {

template <class T>
class CCR_Singleton {
public:
    static T*& Instance()
    {
        static T* m_Instance = nullptr;
        return m_Instance;
    }

    static T* GetInstance()
    {
        T*& slot = Instance();
        if (!slot)
            slot = new T();
        return slot;
    }
};

}  // namespace omtx2_sdk
