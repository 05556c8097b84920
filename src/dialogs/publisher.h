// The publisher's texts and addresses, kept in one place: the About box, the
// problem report and the Help menu's links use them.
#pragma once

#include <QString>

namespace corvel {

inline const QString PUBLISHER = QStringLiteral("\u00A9 2026 Corvel Software Ltd.");
inline const QString LICENCE_LINE =
    QStringLiteral("Free to use under the Corvel Software terms of use.");

// The publisher's web site, which holds the three pages below.
inline const QString SITE_URL = QStringLiteral("https://www.corvelsoftware.com");
inline const QString MANUAL_URL = SITE_URL + QStringLiteral("/corvel-explorer/docs");
inline const QString LICENCE_URL = SITE_URL + QStringLiteral("/corvel-explorer/terms");
inline const QString PRIVACY_URL = SITE_URL + QStringLiteral("/corvel-explorer/privacy");

// Where problem reports go.
inline const QString SUPPORT_EMAIL = QStringLiteral("support@corvelsoftware.com");

}  // namespace corvel
