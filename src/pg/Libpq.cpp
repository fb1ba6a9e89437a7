#include "Libpq.h"

#include "Connection.h"

#include <QLibrary>

namespace pg {

namespace {

// The library's file and the Debian package it comes with, for the messages.
const QString fileName = QStringLiteral("libpq.so.5");
const QString package = QStringLiteral("libpq5");

// QLibrary keeps no reason for a symbol it cannot find: the function's name is the reason.
template <typename Function> void resolve(QLibrary &library, const char *symbol, Function &pointer)
{
    pointer = reinterpret_cast<Function>(library.resolve(symbol));
    if (!pointer)
        throw ConnectionFailed(QStringLiteral("The PostgreSQL client library %1 lacks the function %2; the "
                                              "package %3 may be too old.")
                                   .arg(fileName, QLatin1StringView(symbol), package));
}

// One token names both the symbol looked up and the type it is given, so the two cannot drift
// apart.
#define RACKMERE_RESOLVE_PQ(member, function) resolve<decltype(&::function)>(library, #function, pq.member)

Libpq load()
{
    // Never unloaded: results and connections may outlive whoever asked first. Named by its
    // file, since QLibrary's reason is that of the last name it tried.
    QLibrary library(fileName);
    library.setLoadHints(QLibrary::PreventUnloadHint);
    if (!library.load())
        throw ConnectionFailed(QStringLiteral("The PostgreSQL client library %1 could not be loaded (install "
                                              "the package %2): %3")
                                   .arg(fileName, package, library.errorString()));
    Libpq pq;
    RACKMERE_RESOLVE_PQ(connectdbParams, PQconnectdbParams);
    RACKMERE_RESOLVE_PQ(status, PQstatus);
    RACKMERE_RESOLVE_PQ(errorMessage, PQerrorMessage);
    RACKMERE_RESOLVE_PQ(connectionNeedsPassword, PQconnectionNeedsPassword);
    RACKMERE_RESOLVE_PQ(connectionUsedPassword, PQconnectionUsedPassword);
    RACKMERE_RESOLVE_PQ(user, PQuser);
    RACKMERE_RESOLVE_PQ(finish, PQfinish);
    RACKMERE_RESOLVE_PQ(setNoticeReceiver, PQsetNoticeReceiver);
    RACKMERE_RESOLVE_PQ(exec, PQexec);
    RACKMERE_RESOLVE_PQ(execParams, PQexecParams);
    RACKMERE_RESOLVE_PQ(resultStatus, PQresultStatus);
    RACKMERE_RESOLVE_PQ(resultErrorMessage, PQresultErrorMessage);
    RACKMERE_RESOLVE_PQ(resultErrorField, PQresultErrorField);
    RACKMERE_RESOLVE_PQ(clear, PQclear);
    RACKMERE_RESOLVE_PQ(ntuples, PQntuples);
    RACKMERE_RESOLVE_PQ(nfields, PQnfields);
    RACKMERE_RESOLVE_PQ(getisnull, PQgetisnull);
    RACKMERE_RESOLVE_PQ(getvalue, PQgetvalue);
    RACKMERE_RESOLVE_PQ(getlength, PQgetlength);
    RACKMERE_RESOLVE_PQ(ftype, PQftype);
    RACKMERE_RESOLVE_PQ(cmdTuples, PQcmdTuples);
    RACKMERE_RESOLVE_PQ(socket, PQsocket);
    RACKMERE_RESOLVE_PQ(backendPID, PQbackendPID);
    RACKMERE_RESOLVE_PQ(notifies, PQnotifies);
    RACKMERE_RESOLVE_PQ(consumeInput, PQconsumeInput);
    RACKMERE_RESOLVE_PQ(isBusy, PQisBusy);
    RACKMERE_RESOLVE_PQ(freemem, PQfreemem);
    RACKMERE_RESOLVE_PQ(conndefaults, PQconndefaults);
    RACKMERE_RESOLVE_PQ(conninfoParse, PQconninfoParse);
    RACKMERE_RESOLVE_PQ(conninfoFree, PQconninfoFree);
    RACKMERE_RESOLVE_PQ(connectStartParams, PQconnectStartParams);
    RACKMERE_RESOLVE_PQ(connectPoll, PQconnectPoll);
    RACKMERE_RESOLVE_PQ(conninfo, PQconninfo);
    RACKMERE_RESOLVE_PQ(setnonblocking, PQsetnonblocking);
    RACKMERE_RESOLVE_PQ(sendQuery, PQsendQuery);
    RACKMERE_RESOLVE_PQ(sendQueryParams, PQsendQueryParams);
    RACKMERE_RESOLVE_PQ(flush, PQflush);
    RACKMERE_RESOLVE_PQ(getResult, PQgetResult);
    RACKMERE_RESOLVE_PQ(getCancel, PQgetCancel);
    RACKMERE_RESOLVE_PQ(cancel, PQcancel);
    RACKMERE_RESOLVE_PQ(freeCancel, PQfreeCancel);
    RACKMERE_RESOLVE_PQ(putCopyData, PQputCopyData);
    RACKMERE_RESOLVE_PQ(putCopyEnd, PQputCopyEnd);
    return pq;
}

#undef RACKMERE_RESOLVE_PQ

} // namespace

const Libpq &libpq()
{
    // Initialised once, whichever thread comes first; a load that threw leaves it to the next
    // call.
    static const Libpq loaded = load();
    return loaded;
}

} // namespace pg
