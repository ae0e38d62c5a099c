# Settings every target of the project's own code gets (production, tests and benchmarks alike):
# strict warnings as errors, and every conversion from bytes to text and to URLs spelled out.
# TOBRIN_WARNINGS_AS_ERRORS=OFF keeps the warnings but lets them pass: a sanitizer build, whose
# instrumentation makes the compiler warn where the code is fine, turns it off.
option(TOBRIN_WARNINGS_AS_ERRORS "Fail the build on a warning" ON)
function(tobrin_configure_target target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic $<$<BOOL:${TOBRIN_WARNINGS_AS_ERRORS}>:-Werror>)
  target_compile_definitions(${target} PRIVATE QT_NO_NARROWING_CONVERSIONS_IN_CONNECT QT_NO_FOREACH
    QT_NO_CAST_FROM_ASCII QT_NO_URL_CAST_FROM_STRING)
endfunction()

# Kept as the name production targets use; they get nothing beyond the common settings.
function(tobrin_configure_product_target target)
  tobrin_configure_target(${target})
endfunction()

function(tobrin_precompile_qt target)
  target_precompile_headers(${target} PRIVATE
    <QtCore/QObject> <QtCore/QString> <QtCore/QByteArray> <QtCore/QJsonObject>
    <QtCore/QJsonArray> <QtCore/QJsonDocument> <QtCore/QHash> <QtCore/QList>
    <QtCore/QUrl> <QtCore/QDateTime> <QtCore/QDir> <QtCore/QFile>
    <QCoro/QCoroTask> <memory> <optional> <vector> <functional> <variant>)
endfunction()

# Sources are globbed per folder so that adding a file needs no edit here; CONFIGURE_DEPENDS
# makes the build notice new files.
function(tobrin_glob_sources out)
  set(files)
  foreach(dir IN LISTS ARGN)
    file(GLOB found CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp"
      "${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.h")
    list(APPEND files ${found})
  endforeach()
  set(${out} ${files} PARENT_SCOPE)
endfunction()
