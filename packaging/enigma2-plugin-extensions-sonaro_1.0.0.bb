SUMMARY = "Sonaro radio plugin: translation relay daemon and ChoiceBox screen module"
DESCRIPTION = "glossd relays translation requests from local clients on /tmp/ai.socket \
to an HTTPS translation service; SonaroChoiceBox is the plugin's compiled popup screen."
SECTION = "extra"
LICENSE = "CLOSED"

# Where the feed fetches the sources from: set SONARO_SRC_URI and SRCREV in the
# layer (or a bbappend) to the project's repository and the commit to build.
SONARO_SRC_URI ??= "git://git.sonaro.example.invalid/sonaro-radio.git;protocol=https;branch=main"
SRC_URI = "${SONARO_SRC_URI}"
SRCREV ??= "${AUTOREV}"
S = "${WORKDIR}/git"

inherit cmake update-rc.d python3native python3-dir

DEPENDS = "curl openssl python3"

# The translation service that glossd posts to (host, or host:port). The binary
# takes no arguments and reads no configuration, so this is fixed at build time;
# the default never resolves, so every request fails with the error text.
GLOSSD_SERVICE_HOST ??= "translation.invalid"
# A CA bundle on the box that glossd trusts for that service instead of the
# default verification (for a service with a private CA); empty for the default.
GLOSSD_CA_FILE ??= ""

# The same options as the project's own cross builds (scripts/package): only
# what ships, the module built from the target Python's headers alone.
EXTRA_OECMAKE = " \
    -DBUILD_TESTING=OFF \
    -DSONARO_PYTHON_INCLUDE_DIR=${STAGING_INCDIR}/${PYTHON_DIR} \
    -DGLOSSD_SERVICE_HOST=${GLOSSD_SERVICE_HOST} \
    -DGLOSSD_CA_FILE=${GLOSSD_CA_FILE} \
"

PACKAGES =+ "glossd ${PN}-choicebox"

SONARO_PLUGIN_DIR = "${prefix}/lib/enigma2/python/Plugins/Extensions/Sonaro"

FILES:glossd = "${bindir}/glossd ${sysconfdir}/init.d/glossd"
RDEPENDS:glossd = "libcurl"

# Only the module: the plugin folder's Python files belong to the plugin's own package.
FILES:${PN}-choicebox = "${SONARO_PLUGIN_DIR}/SonaroChoiceBox.so"
FILES:${PN}-dbg += "${SONARO_PLUGIN_DIR}/.debug"
# The module is built for one Python minor version: opkg must refuse it on another.
PYTHON_NEXT_BASEVERSION = "${@'%s.%d' % (d.getVar('PYTHON_BASEVERSION').split('.')[0], int(d.getVar('PYTHON_BASEVERSION').split('.')[1]) + 1)}"
RDEPENDS:${PN}-choicebox = "python3-core (>= ${PYTHON_BASEVERSION}) python3-core (<< ${PYTHON_NEXT_BASEVERSION})"

INITSCRIPT_PACKAGES = "glossd"
INITSCRIPT_NAME:glossd = "glossd"
INITSCRIPT_PARAMS:glossd = "defaults"
