// r9-instrument-sim as a technician or a script runs it.

#include "rawftpclient.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

class TestSimExecutable : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void servesAGeneratedSampleAndStopsWhenStdinCloses();
    void stopsOnSignal_data();
    void stopsOnSignal();
    void keepsAFolderThatIsNotEmpty();
    void logsCommandsAndAppliesFaults();
    void endsAtOnce_data();
    void endsAtOnce();

private:
    bool start(QProcess &process, const QStringList &arguments, quint16 *port);
    bool finish(QProcess &process, int timeoutMs = 10000);

    QProcessEnvironment m_environment;
};

void TestSimExecutable::initTestCase()
{
    QVERIFY(QFileInfo(QStringLiteral(R9_SIM_EXECUTABLE)).isExecutable());
    m_environment = QProcessEnvironment::systemEnvironment();
    for (const char *name : { "ftp_proxy", "FTP_PROXY", "all_proxy", "ALL_PROXY" })
        m_environment.remove(QString::fromLatin1(name));
}

bool TestSimExecutable::start(QProcess &process, const QStringList &arguments, quint16 *port)
{
    process.setProcessEnvironment(m_environment);
    process.start(QStringLiteral(R9_SIM_EXECUTABLE), arguments);
    static const QRegularExpression banner(QStringLiteral("^r9-instrument-sim listening on 127\\.0\\.0\\.1:(\\d+)\\n"));
    QByteArray out;
    QRegularExpressionMatch match;
    const bool up = QTest::qWaitFor([&] {
        out += process.readAllStandardOutput();
        match = banner.match(QString::fromUtf8(out));
        return match.hasMatch() || process.state() == QProcess::NotRunning;
    }, 60000);
    if (!up || !match.hasMatch()) {
        qWarning() << "no banner; stdout" << out << "stderr" << process.readAllStandardError();
        return false;
    }
    *port = quint16(match.captured(1).toUInt());
    return *port != 0;
}

bool TestSimExecutable::finish(QProcess &process, int timeoutMs)
{
    return QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, timeoutMs);
}

void TestSimExecutable::servesAGeneratedSampleAndStopsWhenStdinCloses()
{
    QTemporaryDir dir;
    const QString root = dir.filePath(QStringLiteral("instrument"));
    QProcess sim;
    quint16 port = 0;
    QVERIFY(start(sim, { "--root", root, "--generate", "--files", "3", "--settings", "2", "--port", "0",
                         "--exit-on-stdin-close" }, &port));
    QVERIFY(QFileInfo(root + QStringLiteral("/DATA/IPA_BD1")).isDir());
    QCOMPARE(QDir(root + QStringLiteral("/DATA/IPS_BD1")).entryList(QDir::Files).size(), 3);

#ifdef R9_CURL
    QProcess curl;
    curl.start(QStringLiteral(R9_CURL), { "-q", "--silent", "--show-error", "--noproxy", "*", "--max-time", "20",
                                          QStringLiteral("ftp://root:%2B00417263850@127.0.0.1:%1/INIE91.CFG").arg(port) });
    QVERIFY(finish(curl, 30000));
    QCOMPARE(curl.exitCode(), 0);
    QFile served(root + QStringLiteral("/INIE91.CFG"));
    QVERIFY(served.open(QIODevice::ReadOnly));
    QCOMPARE(curl.readAllStandardOutput(), served.readAll());
#else
    RawFtpClient client;
    QCOMPARE(client.connectTo(port).code, 220);
    QVERIFY(client.login());
#endif

    sim.closeWriteChannel();
    QVERIFY(finish(sim));
    QCOMPARE(sim.exitStatus(), QProcess::NormalExit);
    QCOMPARE(sim.exitCode(), 0);
}

void TestSimExecutable::stopsOnSignal_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
}

void TestSimExecutable::stopsOnSignal()
{
    QFETCH(int, signalNumber);
    QTemporaryDir dir;
    QProcess sim;
    quint16 port = 0;
    QVERIFY(start(sim, { "--root", dir.path(), "--port", "0" }, &port));
    RawFtpClient client;
    QCOMPARE(client.connectTo(port).code, 220);
    ::kill(pid_t(sim.processId()), signalNumber);
    QVERIFY(finish(sim));
    QCOMPARE(sim.exitStatus(), QProcess::NormalExit);
    QCOMPARE(sim.exitCode(), 0);
    QVERIFY(client.waitForDisconnected());
}

void TestSimExecutable::keepsAFolderThatIsNotEmpty()
{
    QTemporaryDir dir;
    QFile mine(dir.filePath(QStringLiteral("MINE.TXT")));
    QVERIFY(mine.open(QIODevice::WriteOnly));
    mine.write("keep");
    mine.close();
    QProcess sim;
    quint16 port = 0;
    QVERIFY(start(sim, { "--root", dir.path(), "--generate", "--port", "0", "--exit-on-stdin-close" }, &port));
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{ "MINE.TXT" });
    sim.closeWriteChannel();
    QVERIFY(finish(sim));
    QCOMPARE(sim.exitCode(), 0);
}

void TestSimExecutable::logsCommandsAndAppliesFaults()
{
    QTemporaryDir dir;
    const QString log = dir.filePath(QStringLiteral("commands.log"));
    QProcess sim;
    quint16 port = 0;
    QVERIFY(start(sim, { "--root", dir.filePath(QStringLiteral("root")), "--generate", "--port", "0", "--log", log,
                         "--exit-on-stdin-close", "--refuse", "RETR:451:INIE91.CFG", "--delay", "100" }, &port));
    QByteArray banner;
    QVERIFY(QTest::qWaitFor([&] {
        banner += sim.readAllStandardError();
        return banner.contains("fault: refuse RETR INIE91.CFG with 451")
            && banner.contains("fault: delay every reply by 100 ms");
    }, 5000));
    RawFtpClient client;
    QCOMPARE(client.connectTo(port).code, 220);
    QVERIFY(client.login());
    std::unique_ptr<QTcpSocket> data = client.openPassive();
    QVERIFY(data);
    QCOMPARE(client.command("RETR INIE91.CFG").code, 451);
    QCOMPARE(client.command("CWD  ..").code, 250);
    QCOMPARE(client.command("QUIT").code, 221);
    sim.closeWriteChannel();
    QVERIFY(finish(sim));
    QCOMPARE(sim.exitCode(), 0);
    QFile file(log);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("1 USER root\n1 PASS +00417263850\n1 PASV\n1 RETR INIE91.CFG\n1 CWD  ..\n1 QUIT\n"));
}

void TestSimExecutable::endsAtOnce_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("out");    // within standard output; empty: nothing there
    QTest::addColumn<QByteArray>("err");    // within standard error
    QTest::newRow("--help") << QStringList{ "--help" } << 0 << QByteArray("--exit-on-stdin-close") << QByteArray();
    QTest::newRow("a bad argument") << QStringList{ "--root", "/tmp", "--refuse", "RETR" } << 2 << QByteArray()
                                    << QByteArray("--refuse");
}

void TestSimExecutable::endsAtOnce()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, out);
    QFETCH(QByteArray, err);
    QProcess sim;
    sim.setProcessEnvironment(m_environment);
    sim.start(QStringLiteral(R9_SIM_EXECUTABLE), arguments);
    QVERIFY(finish(sim));
    QCOMPARE(sim.exitCode(), exitCode);
    const QByteArray printed = sim.readAllStandardOutput();
    QVERIFY2(out.isEmpty() ? printed.isEmpty() : printed.contains(out), printed.constData());
    QVERIFY(sim.readAllStandardError().contains(err));
}

QTEST_GUILESS_MAIN(TestSimExecutable)
#include "tst_simexecutable.moc"
