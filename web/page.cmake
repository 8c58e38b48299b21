# The tool as one web page: main, the run and the image module compiled to
# WebAssembly, then put with the page's own script and style into a single
# HTML file that loads nothing from anywhere; and the same page as an app,
# in a folder to serve with its manifest, icons and service worker, which
# the web preset packages as a zip (cmake/packaging.cmake).
#
# The module is compiled once, and each image the page repairs gets an
# instance of it of its own (run.js), so main runs as it does in a process
# of its own: once, on one file, and its exit ends it.
target_link_options(Pelmora PRIVATE
  -sMODULARIZE=1 -sEXPORT_NAME=createPelmora -sENVIRONMENT=web
  -sINVOKE_RUN=0 -sEXIT_RUNTIME=1 -sEXPORTED_RUNTIME_METHODS=FS,callMain
  # The page's Content-Security-Policy allows no eval; the memory is fixed,
  # since only the head of an image enters it, and given by the page
  # (run.js), which clears one memory for run after run rather than have
  # the browser reserve and let go of a new one for each.
  -sDYNAMIC_EXECUTION=0 -sALLOW_MEMORY_GROWTH=0 -sTOTAL_STACK=65536
  -sINITIAL_MEMORY=1048576 -sIMPORTED_MEMORY=1
  # Optimised at the link too, which minifies the JavaScript, and without
  # what the page never uses, so that it stays small.
  -Os -sTEXTDECODER=2 -sSUPPORT_LONGJMP=0 -sMALLOC=emmalloc
  -sINCOMING_MODULE_JS_API=noInitialRun,instantiateWasm,wasmMemory,stdout,stderr
  # The image's layout, which the page asks the module for.
  -sEXPORTED_FUNCTIONS=_main,_web_image_head_size,_web_slot_size,_web_checksum_offset)
foreach(target Pelmora repair sramimage)
  target_compile_options(${target} PRIVATE -Os -fno-exceptions -fno-rtti)
endforeach()

find_program(PELMORA_NODE NAMES nodejs node REQUIRED)
find_program(PELMORA_NPM npm REQUIRED)

# The npm packages the page is put together with, at the versions of the
# lock file, in the build tree: the zip writer it inlines, esbuild, which
# joins the page's modules and shortens them and the module's generated
# JavaScript, and resvg, which draws the app's icons from their SVG.
set(page_packages ${CMAKE_CURRENT_BINARY_DIR}/page-packages)
set(page_packages_installed ${page_packages}/node_modules/.package-lock.json)
add_custom_command(
  OUTPUT ${page_packages_installed}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${page_packages}
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_CURRENT_SOURCE_DIR}/web/package.json
          ${CMAKE_CURRENT_SOURCE_DIR}/web/package-lock.json ${page_packages}
  COMMAND ${PELMORA_NPM} ci --prefix ${page_packages} --no-audit --no-fund --loglevel=error
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/web/package.json ${CMAKE_CURRENT_SOURCE_DIR}/web/package-lock.json
  COMMENT "Installing the page's npm packages from the lock file"
  VERBATIM)

# The page's modules: page.js (and app.js, for the app) imports the others,
# and esbuild joins them.
file(GLOB page_scripts CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/web/*.js ${CMAKE_CURRENT_SOURCE_DIR}/web/*.mjs
     ${CMAKE_CURRENT_SOURCE_DIR}/web/messages/*.json ${CMAKE_CURRENT_SOURCE_DIR}/web/app/*)
set(page_sources
  ${CMAKE_CURRENT_SOURCE_DIR}/web/page.html ${CMAKE_CURRENT_SOURCE_DIR}/web/page.css
  ${page_scripts} ${CMAKE_CURRENT_SOURCE_DIR}/web/assemble-page.mjs
  ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE)
set(PELMORA_PAGE ${CMAKE_CURRENT_BINARY_DIR}/Pelmora.html)
set(PELMORA_APP ${CMAKE_CURRENT_BINARY_DIR}/app)
set(app_files index.html manifest.webmanifest service-worker.js icon.svg
    icon-180.png icon-192.png icon-512.png icon-maskable-512.png)
list(TRANSFORM app_files PREPEND ${PELMORA_APP}/ OUTPUT_VARIABLE app_outputs)
add_custom_command(
  OUTPUT ${PELMORA_PAGE} ${app_outputs}
  COMMAND ${PELMORA_NODE} ${CMAKE_CURRENT_SOURCE_DIR}/web/assemble-page.mjs
          ${CMAKE_CURRENT_SOURCE_DIR} ${page_packages}/node_modules $<TARGET_FILE:Pelmora>
          ${CMAKE_CURRENT_BINARY_DIR}/Pelmora.wasm ${PROJECT_VERSION} ${PELMORA_PAGE} ${PELMORA_APP}
  DEPENDS Pelmora ${page_sources} ${page_packages_installed}
  COMMENT "Putting the web page and the app's folder together"
  VERBATIM)
add_custom_target(page ALL DEPENDS ${PELMORA_PAGE} ${app_outputs})
