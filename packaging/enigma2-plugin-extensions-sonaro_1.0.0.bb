SUMMARY = "Sonaro radio plugin: translation relay daemon and ChoiceBox screen module"
DESCRIPTION = "glossd relays translation requests from local clients on /tmp/ai.socket \
to an HTTPS translation service; SonaroChoiceBox is the plugin's compiled popup screen."
SECTION = "extra"
LICENSE = "MIT"
LIC_FILES_CHKSUM = "file://LICENSE;md5=b2601122aee99a8a692bfa52ec356094"
PR = "r0"

# Where the feed fetches the sources from: set SONARO_SRC_URI and SRCREV in the layer,
# a .bbappend or local.conf to the project's git repository and the commit to build
# (or "${AUTOREV}" to follow the branch). Until both are set the recipe still parses,
# with no network, and its fetch stops with a message saying what to set.
SONARO_SRC_URI ??= ""
SRC_URI = "${@d.getVar('SONARO_SRC_URI') if (d.getVar('SRCREV', False) or 'INVALID') != 'INVALID' else ''}"
S = "${WORKDIR}/git"

python sonaro_source_check() {
    if not d.getVar("SRC_URI"):
        bb.fatal("No source for %s: set SONARO_SRC_URI to the project's git repository "
                 "(git://HOST/PATH.git;protocol=https;branch=BRANCH) and SRCREV to the commit "
                 "to build, or to \"%s\", in the layer, a .bbappend or local.conf"
                 % (d.getVar("PN"), "$" + "{AUTOREV}"))
}
do_fetch[prefuncs] += "sonaro_source_check"

# Under AUTOREV each commit gets a version of its own: a "+git" in PV makes the packaging
# classes add the commit to the packages' versions.
PV .= "${@'+git' if 'AUTOREV' in (d.getVar('SRCREV', False) or '') else ''}"

inherit cmake update-rc.d python3-dir

DEPENDS = "curl openssl python3"

# The translation service that glossd posts to (host, or host:port). The binary
# takes no arguments and reads no configuration, so this is fixed at build time;
# the default never resolves, so every request fails with the error text.
GLOSSD_SERVICE_HOST ??= "translation.invalid"
# A CA bundle on the box that glossd trusts for that service instead of the
# default verification (for a service with a private CA); empty for the default.
GLOSSD_CA_FILE ??= ""
# The package that installs the plugin's Python files (SonaroChoiceList and the
# rest of Plugins/Extensions/Sonaro), which the module imports: set it in the layer
# so that installing the module brings them.
SONARO_PLUGIN_FILES_PACKAGE ??= ""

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

# The main package is what a user installs for the plugin's compiled parts: empty,
# it brings the daemon and the module.
ALLOW_EMPTY:${PN} = "1"
FILES:${PN} = ""
RDEPENDS:${PN} = "glossd ${PN}-choicebox"

FILES:glossd = "${bindir}/glossd ${sysconfdir}/init.d/glossd"
RDEPENDS:glossd = "libcurl"
# An edited init script survives an upgrade.
CONFFILES:glossd = "${sysconfdir}/init.d/glossd"

# Only the module: the plugin folder's Python files belong to the plugin's own package.
FILES:${PN}-choicebox = "${SONARO_PLUGIN_DIR}/SonaroChoiceBox.so"
FILES:${PN}-dbg += "${SONARO_PLUGIN_DIR}/.debug"
# The module is built for one Python minor version: opkg must refuse it on another.
PYTHON_NEXT_BASEVERSION = "${@'%s.%d' % (d.getVar('PYTHON_BASEVERSION').split('.')[0], int(d.getVar('PYTHON_BASEVERSION').split('.')[1]) + 1)}"
RDEPENDS:${PN}-choicebox = "enigma2 ${SONARO_PLUGIN_FILES_PACKAGE} python3-core (>= ${PYTHON_BASEVERSION}) python3-core (<< ${PYTHON_NEXT_BASEVERSION})"

# The module's version also names its Python (3.12 -> "+py312"), after everything the
# recipe's own version says (the commit too, under AUTOREV): the builds for two Pythons
# differ, and the newer Python's sorts higher, so one upgrade moves the module and the
# interpreter together. Run after the classes have settled PKGV.
SONARO_PYTHON_TAG = "py${@d.getVar('PYTHON_BASEVERSION').replace('.', '')}"
python sonaro_module_pkgv() {
    d.setVar("PKGV:" + d.expand("${PN}-choicebox"), d.getVar("PKGV") + "+" + d.getVar("SONARO_PYTHON_TAG"))
}
PACKAGEFUNCS =+ "sonaro_module_pkgv"

INITSCRIPT_PACKAGES = "glossd"
INITSCRIPT_NAME:glossd = "glossd"
INITSCRIPT_PARAMS:glossd = "defaults"
