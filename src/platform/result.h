#pragma once

#include <QString>

#include <optional>
#include <utility>

namespace qy {

// A value or an error text. Functions that read outside input return this
// instead of throwing.
template <typename T>
class Result {
public:
    Result(T value) : m_value(std::move(value)) { }
    static Result failure(QString error) { return Result(std::nullopt, std::move(error)); }

    bool ok() const { return m_value.has_value(); }
    explicit operator bool() const { return ok(); }
    const T& value() const& { return *m_value; }
    T& value() & { return *m_value; }
    T&& value() && { return std::move(*m_value); }
    const T& operator*() const& { return *m_value; }
    const T* operator->() const { return &*m_value; }
    const QString& error() const { return m_error; }

private:
    Result(std::nullopt_t, QString error) : m_error(std::move(error)) { }
    std::optional<T> m_value;
    QString m_error;
};

// Success or an error text, for operations that produce no value.
class Status {
public:
    Status() = default;
    static Status failure(QString error) { return Status(std::move(error), false); }
    bool ok() const { return m_ok; }
    explicit operator bool() const { return m_ok; }
    const QString& error() const { return m_error; }

private:
    Status(QString error, bool ok) : m_error(std::move(error)), m_ok(ok) { }
    QString m_error;
    bool m_ok = true;
};

} // namespace qy
