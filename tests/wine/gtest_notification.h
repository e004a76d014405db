// GoogleTest's own Notification (which its Windows threads wait on) sits on
// std::mutex and std::condition_variable, which the toolchain's win32
// thread model does not have. This one is included ahead of GoogleTest's
// headers (see CMakeLists.txt) and waits on an event instead; its functions
// are in gtest_notification.cpp, away from <windows.h>'s macros.
#pragma once

#ifdef __cplusplus
namespace testing {
namespace internal {

class Notification {
public:
    Notification();
    ~Notification();
    Notification(const Notification&) = delete;
    Notification& operator=(const Notification&) = delete;

    void Notify();
    void WaitForNotification();

private:
    void* event_;
};

}  // namespace internal
}  // namespace testing
#endif
