# The web interface, built before the native core that carries it. Included
# from the core's folder, so the generated sources join morvel_core.
#
# The Vite build writes into this build folder (web/dist), so several build
# configurations can build side by side without sharing an output. It runs
# again only when a file of the web project changes; the packed table is then
# regenerated and the program relinked.
#
# The page holds no native code, so a second configuration of the same
# sources (the sanitizer tree) need not build it again: MORVEL_WEB_PAGE names
# the dist folder another tree built, which this tree then only packs. The
# page's own tests (its unit tests, the page tests in a browser and the record
# contract's checks) belong to the tree that builds it and run there alone; the
# contract's record writer is native code built on the core, and runs in
# every tree.

set(MORVEL_WEB_PAGE "" CACHE PATH
    "A web page another build tree built (its web/dist), packed here instead of building the page again")

set(web_dir "${PROJECT_SOURCE_DIR}/apps/desktop/web")
set(web_build_dir "${CMAKE_BINARY_DIR}/web")

find_program(NODE_PROGRAM node REQUIRED)
find_program(NPM_PROGRAM npm REQUIRED)
if(NOT EXISTS "${web_dir}/node_modules/.package-lock.json")
  message(FATAL_ERROR "The web project's packages are not installed: run scripts/bootstrap (it runs npm ci).")
endif()

if(MORVEL_WEB_PAGE)
  set(web_dist "${MORVEL_WEB_PAGE}")
  set(web_builds_here FALSE)
  if(NOT EXISTS "${web_dist}/index.html" OR NOT EXISTS "${web_dist}/splash.html")
    message(FATAL_ERROR "MORVEL_WEB_PAGE is ${web_dist}, which holds no built page: build it in its own tree first "
                        "(cmake --build <that tree> --target morvel_web_page), or leave MORVEL_WEB_PAGE empty.")
  endif()
else()
  set(web_dist "${web_build_dir}/dist")
  set(web_builds_here TRUE)
endif()

pkg_check_modules(BROTLI_ENC REQUIRED IMPORTED_TARGET libbrotlienc)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
add_executable(web_assets "${PROJECT_SOURCE_DIR}/tools/web_assets.cpp")
target_link_libraries(web_assets PRIVATE fmt::fmt PkgConfig::BROTLI_ENC PkgConfig::SODIUM)
morvel_warnings(web_assets)

set(web_asm "${web_build_dir}/web_assets.S")
set(web_hashes "${web_build_dir}/web_script_hashes.cpp")
if(web_builds_here)
  # The sources below src/ (tests too: the build type-checks them) and the
  # project's own files at its top, never the installed packages beside them.
  file(GLOB_RECURSE web_sources CONFIGURE_DEPENDS "${web_dir}/src/*")
  file(GLOB web_top CONFIGURE_DEPENDS "${web_dir}/*.html" "${web_dir}/*.json" "${web_dir}/*.ts")
  list(APPEND web_sources ${web_top})
  add_custom_command(
    OUTPUT "${web_dist}/index.html" "${web_dist}/splash.html"
    COMMAND "${NPM_PROGRAM}" run --silent build -- --outDir "${web_dist}" --emptyOutDir --logLevel warn
    DEPENDS ${web_sources} "${web_dir}/node_modules/.package-lock.json"
    WORKING_DIRECTORY "${web_dir}"
    COMMENT "Building the web interface"
    VERBATIM)
  # The page alone, for a tree that takes it from here.
  add_custom_target(morvel_web_page DEPENDS "${web_dist}/index.html" "${web_dist}/splash.html")
endif()
add_custom_command(
  OUTPUT "${web_asm}" "${web_hashes}"
  COMMAND web_assets --dist "${web_dist}" --work "${web_build_dir}/packed" --asm "${web_asm}"
          --hashes "${web_hashes}"
  DEPENDS web_assets "${web_dist}/index.html" "${web_dist}/splash.html"
  COMMENT "Packing the web interface"
  VERBATIM)
target_sources(morvel_core PRIVATE "${web_asm}" "${web_hashes}")
set_source_files_properties("${web_hashes}" PROPERTIES SKIP_LINTING ON)

# The bundle's icons, the first PNG also the default window icon, and the
# tray's picture.
set(icons_dir "${PROJECT_SOURCE_DIR}/apps/desktop/core/icons")
set(icon_entries "")
foreach(icon 32x32.png 128x128.png 128x128@2x.png icon.icns tray.png)
  list(APPEND icon_entries "icons/${icon}" "${icons_dir}/${icon}")
endforeach()
morvel_embed_files(TARGET morvel_core SYMBOL morvel_bundle_icons FILES ${icon_entries})

if(MORVEL_BUILD_TESTS)
  target_link_libraries(morvel_core_tests PRIVATE PkgConfig::SODIUM)
  target_compile_definitions(morvel_core_tests PRIVATE MORVEL_WEB_DIST="${web_dist}")
endif()

if(MORVEL_BUILD_TESTS AND web_builds_here)
  add_test(NAME web_units COMMAND "${NPM_PROGRAM}" exec --offline -- vitest run --reporter=dot
           WORKING_DIRECTORY "${web_dir}")
  # One test per page-test file, so they run side by side with the rest.
  file(GLOB page_tests CONFIGURE_DEPENDS "${web_dir}/tests/pages/*.test.mjs")
  foreach(page_test ${page_tests})
    get_filename_component(page_name "${page_test}" NAME_WE)
    add_test(NAME web_pages_${page_name} COMMAND "${NODE_PROGRAM}" --test "${page_test}"
             WORKING_DIRECTORY "${web_dir}")
    # Screenshots of the pages are left in the build folder for a person to see.
    # Each drives a whole browser, so it takes two of ctest's slots: at -j(nproc)
    # the browsers and the window tests beside them no longer outrun the cores.
    set_tests_properties(web_pages_${page_name} PROPERTIES PROCESSORS 2
                         ENVIRONMENT "MORVEL_WEB_DIST=${web_dist};MORVEL_SCREENSHOTS=${web_build_dir}/screenshots;MORVEL_SCREENSHOT_DIR=${CMAKE_BINARY_DIR}"
                         TIMEOUT 1200)
  endforeach()
  # The limits only end a hung run: a loaded machine takes several times as long.
  set_tests_properties(web_units PROPERTIES TIMEOUT 600)
endif()

# Records made by the core's own builders, passed through the page's payload
# checks: the writer runs first (a test fixture), then the checks read its
# files. The writer is the core's code, so it runs under the sanitizers too;
# the checks run where the page is built.
if(MORVEL_BUILD_TESTS)
  add_executable(contract_records "${web_dir}/tests/contract/write_records.cpp")
  target_link_libraries(contract_records PRIVATE morvel_core nlohmann_json::nlohmann_json)
  target_include_directories(contract_records PRIVATE "${PROJECT_SOURCE_DIR}/tests")
  morvel_warnings(contract_records)
  set(contract_dir "${web_build_dir}/contract")
  add_test(NAME web_contract_records COMMAND contract_records "${contract_dir}")
endif()
if(MORVEL_BUILD_TESTS AND web_builds_here)
  set_tests_properties(web_contract_records PROPERTIES FIXTURES_SETUP web_contract)
  add_test(NAME web_contract COMMAND "${NPM_PROGRAM}" exec --offline -- vitest run --reporter=dot
           WORKING_DIRECTORY "${web_dir}")
  set_tests_properties(web_contract PROPERTIES FIXTURES_REQUIRED web_contract TIMEOUT 600
                       ENVIRONMENT "MORVEL_CONTRACT_RECORDS=${contract_dir}")
endif()
