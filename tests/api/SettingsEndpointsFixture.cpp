/*
 * Brings every settings test to the same starting point and lets it read the SETTINGS table
 * directly, past the service's answers. The certificates move into the test's folder before the
 * session starts, and the restart flag is cleared last, so what the set-up itself changed does not
 * show up in a test. A trigger can make the database turn down changes to one key.
 */
#include "SettingsEndpointsFixture.h"

#include "settings/CertSettings.h"
#include "settings/ServerState.h"
#include "settings/SettingsRegistry.h"

void SettingsEndpointsFixture::SetUp()
{
    ASSERT_TRUE(m_folder.isValid());
    ASSERT_TRUE(loadAllSettingsNow());
    ASSERT_TRUE(CertSettings::instance()->setCertsPath(m_folder.filePath(QStringLiteral("certs"))));
    m_session = std::make_unique<AdminTestSession>();
    ASSERT_TRUE(m_session->ready());
    reloadAllSettings(false);
    m_session->state().setNeedRestart(false);
}

SettingsEndpointsFixture::Rows SettingsEndpointsFixture::rows() const
{
    Rows result;
    QSqlQuery query = m_db.exec(QStringLiteral("SELECT PARAM, VALUE FROM SETTINGS"));
    while (query.next())
        result.insert(query.value(0).toString(), query.value(1).toString());
    return result;
}

QString SettingsEndpointsFixture::stored(const QString& key) const
{
    return m_db.scalar(QStringLiteral("SELECT VALUE FROM SETTINGS WHERE PARAM = ?"), {key}).toString();
}

// The trigger fires on updates alone, so the key needs a row beforehand. PostgreSQL wants a
// separate trigger function.
void SettingsEndpointsFixture::refuseUpdatesOf(const QString& key) const
{
    if (m_db.dialect() == SqlDialect::Postgres) {
        m_db.exec("CREATE FUNCTION refuse_setting() RETURNS trigger AS $$ BEGIN IF NEW.PARAM = '" + key
                  + "' THEN RAISE EXCEPTION 'refused'; END IF; RETURN NEW; END $$ LANGUAGE plpgsql");
        m_db.exec(QStringLiteral(
            "CREATE TRIGGER refuse_setting BEFORE UPDATE ON SETTINGS FOR EACH ROW EXECUTE FUNCTION refuse_setting()"));
        return;
    }
    m_db.exec("CREATE TRIGGER refuse_setting BEFORE UPDATE ON SETTINGS FOR EACH ROW BEGIN IF NEW.PARAM = '" + key
              + "' THEN SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'refused'; END IF; END");
}
