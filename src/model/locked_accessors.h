#pragma once

#include <mutex>

// Defines Class::name(), which reads member under the object's m_mutex, and
// Class::name(value), which writes it there: the accessors of model objects
// shared between threads.
#define QY_LOCKED_GETTER(Class, Type, name, member) \
    Type Class::name() const                        \
    {                                               \
        std::lock_guard lock(m_mutex);              \
        return member;                              \
    }

#define QY_LOCKED_SETTER(Class, Type, name, member) \
    void Class::name(Type value)                    \
    {                                               \
        std::lock_guard lock(m_mutex);              \
        member = value;                             \
    }
