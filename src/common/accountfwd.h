#pragma once

#include <QSharedPointer>

namespace TWC {

// The account lives in veldorasync; code here only passes the pointer along.
class Account;
using AccountPtr = QSharedPointer<Account>;

} // namespace TWC
