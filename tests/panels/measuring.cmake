pavex_add_test(tst_barowidget tst_barowidget.cpp PanelFixture.h)
pavex_add_test(tst_imutabwidget tst_imutabwidget.cpp PanelFixture.h)
pavex_add_test(tst_kv8tabwidget tst_kv8tabwidget.cpp PanelFixture.h)
