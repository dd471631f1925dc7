// Every attribute, key, global and text constant the module passes to the
// interpreter, one Name per string.
//
// A Name is called by its text. A text that is not an identifier ours to use
// is called by what it is: dunder_<name> for __<name>__, digit_<d> for a
// digit, and otherwise by its role (empty, slash, separator, skins_dir, ...).
// Two Names for one text would then share a name and fail to compile.
#pragma once

#include "refs.hpp"

namespace sonaro::names {

inline Name actions("actions");
inline Name ActSkin("ActSkin");
inline Name append("append");
inline Name back("back");
inline Name background("background");
inline Name blue("blue");
inline Name CALLFUNC("CALLFUNC");
inline Name cancel("cancel");
inline Name cancelaction("cancelaction");
inline Name ChoiceBox("ChoiceBox");
inline Name ChoiceEntryComponent("ChoiceEntryComponent");
inline Name ChoiceList("ChoiceList");
inline Name close("close");
inline Name co_argcount("co_argcount");
inline Name config("config");
inline Name digit_0("0");
inline Name digit_1("1");
inline Name digit_2("2");
inline Name digit_3("3");
inline Name digit_4("4");
inline Name digit_5("5");
inline Name digit_6("6");
inline Name digit_7("7");
inline Name digit_8("8");
inline Name digit_9("9");
inline Name down("down");
inline Name dunder_builtins("__builtins__");
inline Name dunder_code("__code__");
inline Name dunder_defaults("__defaults__");
inline Name dunder_enter("__enter__");
inline Name dunder_exit("__exit__");
inline Name dunder_getitem("__getitem__");
inline Name dunder_init("__init__");
inline Name dunder_missing("__missing__");
inline Name dunder_module("__module__");
inline Name dunder_name("__name__");
inline Name dunder_prepare("__prepare__");
inline Name dunder_qualname("__qualname__");
inline Name empty("");
inline Name ePoint("ePoint");
inline Name eSize("eSize");
inline Name FHD("FHD");
inline Name fileExists("fileExists");
inline Name full_module_name("Plugins.Extensions.Sonaro.SonaroChoiceBox");
inline Name getCurrentSelection("getCurrentSelection");
inline Name getCurrentSelectionIndex("getCurrentSelectionIndex");
inline Name getDesktop("getDesktop");
inline Name getItemHeight("getItemHeight");
inline Name getSize("getSize");
inline Name go("go");
inline Name goEntry("goEntry");
inline Name goKey("goKey");
inline Name green("green");
inline Name HD("HD");
inline Name height("height");
inline Name inspect("inspect");
inline Name instance("instance");
inline Name kelo_prefix("/Kelo_");
inline Name keyBlue("keyBlue");
inline Name keyGreen("keyGreen");
inline Name keymap("keymap");
inline Name keyNumberGlobal("keyNumberGlobal");
inline Name keyRed("keyRed");
inline Name keyText("keyText");
inline Name keyYellow("keyYellow");
inline Name l("l");
inline Name Label("Label");
inline Name left("left");
inline Name list("list");
inline Name lower("lower");
inline Name mangled_keys("_ChoiceBox__keys");
inline Name move("move");
inline Name moveDown("moveDown");
inline Name moveSelection("moveSelection");
inline Name moveUp("moveUp");
inline Name mro("mro");
inline Name name("name");
inline Name NumberActionMap("NumberActionMap");
inline Name ok("ok");
inline Name open("open");
inline Name pageDown("pageDown");
inline Name pageUp("pageUp");
inline Name plugins("plugins");
inline Name r("r");
inline Name read("read");
inline Name red("red");
inline Name resize("resize");
inline Name right("right");
inline Name Screen("Screen");
inline Name screenwidth("screenwidth");
inline Name separator("--");
inline Name signature("signature");
inline Name size("size");
inline Name skin("skin");
inline Name skinName("skinName");
inline Name skins_dir("/usr/lib/enigma2/python/Plugins/Extensions/Sonaro/skins/");
inline Name slash("/");
inline Name Sonaro("Sonaro");
inline Name SonaroChoiceBox("SonaroChoiceBox");
inline Name text("text");
inline Name underscore("_");
inline Name up("up");
inline Name value("value");
inline Name width("width");
inline Name xml_suffix(".xml");
inline Name yellow("yellow");

}  // namespace sonaro::names
