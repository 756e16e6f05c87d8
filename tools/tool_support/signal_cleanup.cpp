#include "tools/tool_support/signal_cleanup.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

namespace tervane::tool {

namespace {

struct entry {
    std::string path;
    removal kind;
};

// Never freed, so that the handler finds it even while the program ends.
std::vector<entry>& registered() {
    static auto* list = new std::vector<entry>;
    return *list;
}

sigset_t the_signals() {
    sigset_t set;
    sigemptyset(&set);
    for (const int s : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&set, s);
    return set;
}

extern "C" void remove_and_end(int signal) {
    const std::vector<entry>& list = registered();
    for (auto e = list.rbegin(); e != list.rend(); ++e) {
        if (e->kind == removal::file)
            ::unlink(e->path.c_str());
        else
            ::rmdir(e->path.c_str());
    }
    // Handled once (SA_RESETHAND): the signal, held back until the handler
    // returns, then ends the tool by its default action.
    ::raise(signal);
}

}  // namespace

signals_held::signals_held() {
    const sigset_t set = the_signals();
    pthread_sigmask(SIG_BLOCK, &set, &before_);
}

signals_held::~signals_held() {
    pthread_sigmask(SIG_SETMASK, &before_, nullptr);
}

void remove_on_signal(const std::filesystem::path& path, removal kind) {
    const signals_held held;
    std::vector<entry>& list = registered();
    const bool known = std::any_of(list.begin(), list.end(), [&](const entry& e) { return e.path == path.string(); });
    if (!known)
        list.push_back({path.string(), kind});
}

void keep_on_signal(const std::filesystem::path& path) {
    const signals_held held;
    std::erase_if(registered(), [&](const entry& e) { return e.path == path.string(); });
}

void remove_on_signals() {
    registered();  // made before any signal can come
    struct sigaction action {};
    action.sa_handler = remove_and_end;
    action.sa_mask = the_signals();
    action.sa_flags = SA_RESETHAND;
    for (const int s : {SIGINT, SIGTERM, SIGHUP}) {
        // A signal ignored from the start (nohup) stays ignored.
        struct sigaction before {};
        if (::sigaction(s, nullptr, &before) == 0 && before.sa_handler == SIG_IGN)
            continue;
        ::sigaction(s, &action, nullptr);
    }
}

}  // namespace tervane::tool
