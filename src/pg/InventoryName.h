#pragma once

#include <QString>

// An inventory is named by the path of its file or by a PostgreSQL connection URI.
namespace pg {

// Whether name is a PostgreSQL connection URI (postgresql://... or postgres://..., as libpq
// tells one) rather than the path of a file. A key=value connection string is not taken for
// one: "host=db" is as good a file name as any.
bool isPostgresUri(const QString &name);

// name as a message may show it: a URI or a key=value connection string with the value of
// each secret option (the password, the client key's password) replaced by ***, a URI's
// password read as it was meant (db::secretRanges) where libpq would misread it. Any other
// text comes back as it is, without loading libpq. When libpq cannot be loaded, a URI is shown
// by its scheme alone and a connection string without its values. Its passwords are
// remembered (db::rememberSecretsOf), so that every later message hides them.
QString redacted(const QString &name);

} // namespace pg
