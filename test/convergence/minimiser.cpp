/*
 * Shrinks a failing case greedily: it builds each candidate one step smaller than the current
 * case, takes the first that still fails and starts over from that one with a fresh list. The
 * caller's predicate alone decides what failing means. The search ends when no candidate fails or
 * the tries run out, and the smallest failing case so far is returned. Steps are tried singly, so
 * a case that shrinks only when two things go at once stays as it is.
 */
#include "convergencerunner.h"

namespace TWC::Convergence {

namespace {
    // Every case one step smaller than c: the account's root synced instead of a folder
    // below it, one piece of trouble, one op or one synced entry (with what lies below it) fewer,
    // one placeholder or pin fewer, virtual files off once neither is left.
    QList<Case> smallerCases(const Case &c)
    {
        QList<Case> out;
        if (c.remoteFolder != QLatin1String("/")) {
            Case smaller = c;
            smaller.remoteFolder = QStringLiteral("/");
            out << smaller;
        }
        // Zero is a crash point as well and -1 means none, unlike the freeing count below, where
        // zero is off.
        if (c.agitation.crashAfterItems >= 0) {
            Case smaller = c;
            smaller.agitation.crashAfterItems = -1;
            out << smaller;
        }
        if (c.agitation.freeingKilledAfter > 0) {
            Case smaller = c;
            smaller.agitation.freeingKilledAfter = 0;
            out << smaller;
        }
        if (!c.agitation.swappedFolder.isEmpty()) {
            Case smaller = c;
            smaller.agitation.swappedFolder.clear();
            out << smaller;
        }
        auto dropEach = [&out, &c](auto member) {
            for (qsizetype i = 0; i < (c.*member).size(); ++i) {
                Case smaller = c;
                (smaller.*member).removeAt(i);
                out << smaller;
            }
        };
        for (qsizetype i = 0; i < c.agitation.faults.size(); ++i) {
            Case smaller = c;
            smaller.agitation.faults.removeAt(i);
            out << smaller;
        }
        for (qsizetype i = 0; i < c.agitation.localDuringRun.size(); ++i) {
            Case smaller = c;
            smaller.agitation.localDuringRun.removeAt(i);
            out << smaller;
        }
        for (qsizetype i = 0; i < c.agitation.serverDuringRun.size(); ++i) {
            Case smaller = c;
            smaller.agitation.serverDuringRun.removeAt(i);
            out << smaller;
        }
        // With one placeholder and no pin this takes two accepted steps: the placeholder goes
        // first, then the switch.
        if (c.virtualFiles.on && c.virtualFiles.dehydrated.isEmpty() && c.virtualFiles.pins.isEmpty()) {
            Case smaller = c;
            smaller.virtualFiles.on = false;
            out << smaller;
        }
        for (qsizetype i = 0; i < c.virtualFiles.dehydrated.size(); ++i) {
            Case smaller = c;
            smaller.virtualFiles.dehydrated.removeAt(i);
            out << smaller;
        }
        for (qsizetype i = 0; i < c.virtualFiles.pins.size(); ++i) {
            Case smaller = c;
            smaller.virtualFiles.pins.removeAt(i);
            out << smaller;
        }
        dropEach(&Case::local);
        dropEach(&Case::server);
        for (auto it = c.base.cbegin(); it != c.base.cend(); ++it) {
            Case smaller = c;
            for (auto entry = smaller.base.begin(); entry != smaller.base.end();) {
                if (entry.key() == it.key() || isBelow(entry.key(), it.key())) {
                    // Dropping d takes d/a.txt along, and neither may stay listed as a placeholder
                    // without its file. Pins and ops naming them stay, as they have steps of their
                    // own.
                    smaller.virtualFiles.dehydrated.removeAll(entry.key());
                    entry = smaller.base.erase(entry);
                } else {
                    ++entry;
                }
            }
            out << smaller;
        }
        return out;
    }
}

Case minimise(const Case &failing, const std::function<bool(const Case &)> &fails, int maxTries)
{
    Case smallest = failing;
    int tries = 0;
    bool shrunk = true;
    while (shrunk && tries < maxTries) {
        shrunk = false;
        for (const Case &candidate : smallerCases(smallest)) {
            // With maxTries 40 the 41st candidate stops here untested, so the predicate runs at
            // most 40 times.
            if (++tries > maxTries)
                break;
            if (fails(candidate)) {
                smallest = candidate;
                shrunk = true;
                // The remaining candidates derive from the case just replaced and would bring back
                // what was dropped.
                break;
            }
        }
    }
    return smallest;
}

} // namespace TWC::Convergence
