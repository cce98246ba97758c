/*
 * Runs each call of the inner store on its own detached thread and waits for the answer no longer
 * than the bound. The thread can outlast the caller, so the lambdas own copies of all they use. A
 * timed-out store or remove may still take effect later.
 */
#include "secrets/bounded_secret_store.hpp"

#include <fmt/format.h>
#include <future>
#include <thread>

namespace velmora::secrets {

namespace {

// The future comes from a promise, so unlike one from std::async it does not wait when destroyed.
// `call` must report failure through its Result, since an exception leaving the thread ends the
// program.
template<class T, class Call>
Result<T> within(std::chrono::milliseconds bound, Call call) {
    auto answer = std::make_shared<std::promise<Result<T>>>();
    auto future = answer->get_future();
    std::thread([answer, call = std::move(call)]() mutable { answer->set_value(call()); }).detach();
    if (future.wait_for(bound) != std::future_status::ready) {
        // Fractional seconds keep short bounds exact: 1500 ms prints as 1.5, 60000 ms as 60.
        auto seconds = std::chrono::duration<double>(bound).count();
        return fail(ErrorCode::TimedOut,
                    fmt::format("the desktop secret store did not answer within {:g} seconds", seconds));
    }
    return future.get();
}

} // namespace

BoundedSecretStore::BoundedSecretStore(std::shared_ptr<SecretStore> inner, std::chrono::milliseconds bound)
    : m_inner(std::move(inner)), m_bound(bound) {}

Result<void> BoundedSecretStore::store(const SecretId& id, std::string_view label, std::string_view secret) {
    return within<void>(m_bound, [inner = m_inner, id, label = std::string(label), secret = std::string(secret)] {
        return inner->store(id, label, secret);
    });
}

Result<std::optional<std::string>> BoundedSecretStore::lookup(const SecretId& id) {
    return within<std::optional<std::string>>(m_bound, [inner = m_inner, id] { return inner->lookup(id); });
}

Result<void> BoundedSecretStore::remove(const SecretId& id) {
    return within<void>(m_bound, [inner = m_inner, id] { return inner->remove(id); });
}

} // namespace velmora::secrets
