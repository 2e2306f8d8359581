#pragma once

// Data-driven scenario cases: a column with the setup of the scenario and one
// with the item rows discovery must give for it.
#include "syncscenario.h"

#include <QTest>

#include <functional>

using Setup = std::function<void(TWC::SyncScenario &)>;
Q_DECLARE_METATYPE(Setup)

namespace TWC::ScenarioTable {

inline void addColumns()
{
    QTest::addColumn<Setup>("setup");
    QTest::addColumn<QStringList>("expected");
}

// Runs the current row's case in `s` and checks its items.
inline void run(SyncScenario &s, SyncScenario::Result &result)
{
    QFETCH(Setup, setup);
    QFETCH(QStringList, expected);
    QVERIFY(s.start());
    setup(s);
    result = s.discover();
    QCOMPARE(result.fatalError, QString());
    QCOMPARE(result.items, expected);
}

} // namespace TWC::ScenarioTable
