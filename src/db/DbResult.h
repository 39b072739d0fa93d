#pragma once

#include "db/DbError.h"

#include <cassert>
#include <utility>
#include <variant>

// The one return shape of a database call: a value, "not found", or a failure carrying its
// database error. Callers test it once (`if (!result)`, then isNotFound() or error()); the call
// itself logs no failure, the caller does where it decides.
//
//     DbResult<int> found = StudyDAO::findIdByUid(connection, uid);
//     if (found.isFailure()) { logWarn(...) << found.error().text(); return ...; }
//     if (found.isNotFound()) ...
//     use(*found);
//
// DbResult<void> (DbStatus) is the status of a write: done, not found (nothing to change) or a
// failure.
template <typename T>
class [[nodiscard]] DbResult {
public:
    DbResult(T value) : m_state(std::in_place_index<valueIndex>, std::move(value)) { }
    DbResult(DbError error) : m_state(std::in_place_index<failureIndex>, std::move(error)) { }
    static DbResult notFound() { return DbResult(NotFound()); }

    bool hasValue() const { return m_state.index() == valueIndex; }
    bool isNotFound() const { return m_state.index() == notFoundIndex; }
    bool isFailure() const { return m_state.index() == failureIndex; }
    explicit operator bool() const { return hasValue(); }

    // Only with a value.
    T& value() &
    {
        assert(hasValue());
        return std::get<valueIndex>(m_state);
    }
    const T& value() const&
    {
        assert(hasValue());
        return std::get<valueIndex>(m_state);
    }
    T&& value() &&
    {
        assert(hasValue());
        return std::get<valueIndex>(std::move(m_state));
    }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    // The value, or the fallback when there is none.
    T valueOr(T fallback) const& { return hasValue() ? value() : std::move(fallback); }
    T valueOr(T fallback) && { return hasValue() ? std::move(*this).value() : std::move(fallback); }

    // Only without a value: the failure, or DbError::rowNotFound() for a not-found.
    const DbError& error() const
    {
        assert(!hasValue());
        return isFailure() ? std::get<failureIndex>(m_state) : DbError::rowNotFound();
    }

    // The not-found or the failure of a result without a value, as a result of another type: for
    // handing it on.
    template <typename U>
    DbResult<U> passOn() const
    {
        assert(!hasValue());
        return isFailure() ? DbResult<U>(error()) : DbResult<U>::notFound();
    }

private:
    struct NotFound { };
    static constexpr std::size_t valueIndex = 0;
    static constexpr std::size_t notFoundIndex = 1;
    static constexpr std::size_t failureIndex = 2;
    explicit DbResult(NotFound) : m_state(std::in_place_index<notFoundIndex>) { }

    std::variant<T, NotFound, DbError> m_state;
};

template <>
class [[nodiscard]] DbResult<void> {
public:
    // Done.
    DbResult() = default;
    DbResult(DbError error) : m_state(std::move(error)) { }
    static DbResult notFound() { return DbResult(NotFound()); }

    bool succeeded() const { return m_state.index() == doneIndex; }
    bool isNotFound() const { return m_state.index() == notFoundIndex; }
    bool isFailure() const { return m_state.index() == failureIndex; }
    explicit operator bool() const { return succeeded(); }

    // Only without success: the failure, or DbError::rowNotFound() for a not-found.
    const DbError& error() const
    {
        assert(!succeeded());
        return isFailure() ? std::get<failureIndex>(m_state) : DbError::rowNotFound();
    }

    template <typename U>
    DbResult<U> passOn() const
    {
        assert(!succeeded());
        return isFailure() ? DbResult<U>(error()) : DbResult<U>::notFound();
    }

private:
    struct Done { };
    struct NotFound { };
    static constexpr std::size_t doneIndex = 0;
    static constexpr std::size_t notFoundIndex = 1;
    static constexpr std::size_t failureIndex = 2;
    explicit DbResult(NotFound) : m_state(std::in_place_index<notFoundIndex>) { }

    std::variant<Done, NotFound, DbError> m_state;
};

using DbStatus = DbResult<void>;
