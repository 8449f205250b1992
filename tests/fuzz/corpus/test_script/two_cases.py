from appium import webdriver
import time

desired_caps = {}
# test case 1
driver = webdriver.Remote('http://127.0.0.1:4723/wd/hub', desired_caps)
el1 = driver.find_element_by_id('com.example.notes:id/add')
el1.click()
el2 = driver.find_elements_by_class_name('android.widget.EditText')[0]
el2.send_keys('Groceries')
time.sleep(1)
driver.back()
driver.press_keycode(66)
driver.swipe(500, 1600, 500, 400, 800)
driver.tap([(540, 960)], 100)
driver.quit()
# test case 2
driver = webdriver.Remote('http://127.0.0.1:4723/wd/hub', desired_caps)
el1 = driver.find_element_by_accessibility_id('Add note')
el1.click()
driver.quit()
