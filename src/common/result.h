#pragma once

#include "asserts.h"

#include <new>
#include <utility>

namespace TWC {

namespace detail {
    struct NoResultData {};
    struct OptionalNoErrorData {};
}

// A value or an error, held in place. Asking for the inactive member logs a
// soft assertion and hands back a default-constructed object instead of
// touching storage that holds the other type.
template <typename T, typename Error>
class Result
{
    union {
        T _result;
        Error _error;
    };
    bool _isError;

    static const T &fallbackValue()
    {
        static const T value{};
        return value;
    }
    static const Error &fallbackError()
    {
        static const Error error{};
        return error;
    }

public:
    Result(T value)
        : _result(std::move(value))
        , _isError(false)
    {
    }
    // An Error that a T can also be built from would make the two ambiguous;
    // the enable_if keeps this one to the Error type itself.
    template <typename E = Error, typename = std::enable_if_t<!std::is_same_v<E, T>>>
    Result(Error error)
        : _error(std::move(error))
        , _isError(true)
    {
    }

    Result(Result &&other)
        : _isError(other._isError)
    {
        if (_isError)
            new (&_error) Error(std::move(other._error));
        else
            new (&_result) T(std::move(other._result));
    }

    Result(const Result &other)
        : _isError(other._isError)
    {
        if (_isError)
            new (&_error) Error(other._error);
        else
            new (&_result) T(other._result);
    }

    Result &operator=(Result &&other)
    {
        if (&other != this) {
            destroy();
            _isError = other._isError;
            if (_isError)
                new (&_error) Error(std::move(other._error));
            else
                new (&_result) T(std::move(other._result));
        }
        return *this;
    }

    Result &operator=(const Result &other)
    {
        if (&other != this) {
            destroy();
            _isError = other._isError;
            if (_isError)
                new (&_error) Error(other._error);
            else
                new (&_result) T(other._result);
        }
        return *this;
    }

    ~Result() { destroy(); }

    explicit operator bool() const { return !_isError; }

    const T &operator*() const & { return get(); }
    T operator*() &&
    {
        TWC_ASSERT_RETURN(!_isError, T{});
        return std::move(_result);
    }
    const T *operator->() const { return &get(); }

    const T &get() const
    {
        TWC_ASSERT_RETURN(!_isError, fallbackValue());
        return _result;
    }

    const Error &error() const &
    {
        TWC_ASSERT_RETURN(_isError, fallbackError());
        return _error;
    }
    Error error() &&
    {
        TWC_ASSERT_RETURN(_isError, Error{});
        return std::move(_error);
    }

    bool isValid() const { return !_isError; }

private:
    void destroy()
    {
        if (_isError)
            _error.~Error();
        else
            _result.~T();
    }
};

// Success carries no value; `{}` is success.
template <typename Error>
class Result<void, Error> : public Result<detail::NoResultData, Error>
{
public:
    using Result<detail::NoResultData, Error>::Result;
    Result()
        : Result<detail::NoResultData, Error>(detail::NoResultData{})
    {
    }
};

// A value or nothing; `{}` is nothing.
template <typename T>
class Optional : public Result<T, detail::OptionalNoErrorData>
{
public:
    using Result<T, detail::OptionalNoErrorData>::Result;
    Optional()
        : Result<T, detail::OptionalNoErrorData>(detail::OptionalNoErrorData{})
    {
    }
};

} // namespace TWC
