# Included by tests/CMakeLists.txt: the "fuzz" test program replays every kept input in
# tests/fuzz/<target>/ and the writers' seeds through the targets' own entry points, each renamed
# from LLVMFuzzerTestOneInput so that all of them live in one program without libFuzzer.
include(${CMAKE_SOURCE_DIR}/fuzz/targets.cmake)
tl_test_suite(fuzz LIBS tl_fuzz_support)
set(registry "${CMAKE_CURRENT_BINARY_DIR}/FuzzTargetList.cpp")
set(declarations "")
set(entries "")
foreach(target ${TL_FUZZ_TARGETS})
  set(source ${CMAKE_SOURCE_DIR}/fuzz/fuzz_${target}.cpp)
  set_source_files_properties(${source} PROPERTIES COMPILE_DEFINITIONS "LLVMFuzzerTestOneInput=tlFuzzEntry_${target}")
  target_sources(tl_tests_fuzz PRIVATE ${source})
  string(APPEND declarations "extern \"C\" int tlFuzzEntry_${target}(const uint8_t*, size_t);\n")
  string(APPEND entries "    {\"${target}\", tlFuzzEntry_${target}},\n")
endforeach()
file(CONFIGURE OUTPUT ${registry} CONTENT "#include \"fuzz/FuzzTargetList.h\"\n${declarations}\nnamespace tlfuzz {\nconst std::vector<FuzzTarget>& fuzzTargets() {\n    static const std::vector<FuzzTarget> targets = {\n${entries}    };\n    return targets;\n}\n} // namespace tlfuzz\n")
target_sources(tl_tests_fuzz PRIVATE ${registry})
target_compile_definitions(tl_tests_fuzz PRIVATE TL_FUZZ_KEPT_DIR="${CMAKE_CURRENT_SOURCE_DIR}/fuzz")
