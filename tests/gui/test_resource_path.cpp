// The resource folder: beside the program, else the share/folvane folder of an install.
#include "resource_path.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using folvane::resource_path_from;

class ResourcePathTest : public QObject {
    Q_OBJECT

private slots:
    void lookup_data() {
        QTest::addColumn<bool>("beside");
        QTest::addColumn<bool>("shared");
        QTest::addColumn<QString>("expected"); // relative to the tree's root
        QTest::newRow("unpacked beside the program") << true << false << "bin/app_icon.ico";
        QTest::newRow("installed under share") << false << true << "share/folvane/app_icon.ico";
        QTest::newRow("both: beside wins") << true << true << "bin/app_icon.ico";
        // The caller tests whether the file exists; the path beside the program is the answer.
        QTest::newRow("nowhere") << false << false << "bin/app_icon.ico";
    }

    void lookup() {
        QFETCH(bool, beside);
        QFETCH(bool, shared);
        QFETCH(QString, expected);
        QTemporaryDir tree;
        QVERIFY(tree.isValid());
        const QDir root(tree.path());
        QVERIFY(root.mkpath("bin") && root.mkpath("share/folvane"));
        auto touch = [&](const QString& path) {
            return QFile(root.filePath(path)).open(QIODevice::WriteOnly);
        };
        if (beside)
            QVERIFY(touch("bin/app_icon.ico"));
        if (shared)
            QVERIFY(touch("share/folvane/app_icon.ico"));
        // A program folder given with a trailing "." still gives a clean path.
        QCOMPARE(resource_path_from(root.filePath("bin/."), "app_icon.ico"),
                 root.filePath(expected));
    }
};

QTEST_GUILESS_MAIN(ResourcePathTest)
#include "test_resource_path.moc"
